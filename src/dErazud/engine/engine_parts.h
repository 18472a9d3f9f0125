// The engine's parts, complete: what start-up brings up and shutdown takes down around the engine object.
//
// `cengine::parts` holds the objects that `engine`'s references name. engine.cpp makes the one instance just before
// `engine`, so the parts are made before the engine and destroyed after it, in the order below and its reverse.
// Only start-up, shutdown and the frame loop, which touch most parts, include this header; other code includes
// dErazud/engine/engine.h and the header of the part it uses.
#pragma once

#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/environment/environment.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/system_ui/system_ui.h"
#include "dErazud/taskpool/taskpool.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/window/window.h"

struct cengine::parts {
  cwindow window;
  centityscheduler scheduler;
  engine_timing timing;
  engine_camera camera;
  engine_material_factory material_factory;
  system_message sys_message;
  popup_message popup;
  storage_icon storage;
  threading::engine_taskpool worker_pool;
  threading::engine_taskpool primary_pool;
};
