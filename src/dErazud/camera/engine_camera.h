// The engine camera and the animation-track store, as the engine kernel reaches them.
//
// `engine_camera` is a member of the engine object: the camera the game hands to the renderer and the particles. The
// track manager loads its tracks at start-up and clears its cache at shutdown, both on the main thread.
#pragma once

#include <cstdint>

#include "uCore/archive/archive_core.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/math/frustum.h"
#include "uCore/strings/str_shared.h"

class serializable_callback;
class u_archive;
class uobject;

// Written by the game's camera on the secondary thread before the entity scheduler's pass, which reads it there.
class engine_camera {
 public:
  _vec4<float> position{0.f, 0.f, 0.f, 1.f};
  // The camera's axes in the world.
  _vec4<float> right{1.f, 0.f, 0.f, 0.f};
  _vec4<float> up{0.f, 1.f, 0.f, 0.f};
  _vec4<float> direction{0.f, 0.f, 1.f, 0.f};
  // Whether a bounding sphere is in the current view; unset: every sphere is.
  fastdelegate::FastDelegate<bool(const _sphere&)> view_test;
  frustum view_frustum;  // the view volume of the current view
  float fov = 60.f;      // degrees; starts at the default of "r_base_fov"
};

// The game object owns one (a buffer and a list of track names) and deletes it at shutdown.
class track_manager {
 public:
  track_manager();
  virtual ~track_manager();  // releases the track names and the buffer
  static void load_tracks();
  static void clear_cache();
  // Asks for the named track to be loaded ahead of use; false for an empty name.
  virtual bool precache_track(const str_shared& name, bool);
  // Whether the container holds the model track `name` of the track `track`.
  virtual bool find_model_track(const str_shared& track, const str_shared& name) const;
};

// A camera track the game's camera manager plays.
class ccamera_track {
 public:
  virtual ~ccamera_track() = default;
  // Sets what the track calls when it ends.
  virtual void on_end_cb(const serializable_callback& callback) = 0;
};

// The game's camera manager (reached through the game object).
class camera_manager {
 public:
  camera_manager();
  virtual ~camera_manager();
  // The playing track of that name, or null.
  virtual ccamera_track* find_track(const str_shared& name);
  // Starts the named track and returns it; null for an empty name or a track that cannot play.
  virtual ccamera_track* play_track(const str_shared& name, bool, float, const gtl::weak_ptr<uobject>& owner,
                                    unsigned int, float, int, int);
  // Stops every playing track (the map is left).
  virtual void stop_tracks();
  // The cameras' part of a save game's active state.
  virtual void load_active(const pool_ptr<u_archive>& archive, uint16_t version);
  virtual void save_active(const pool_ptr<u_archive>& archive) const;
};

// The scripted moves of the game object: each entry holds two weak references (released before the entry goes). The
// game's frame steps it on the secondary thread.
class move_manager {
 public:
  move_manager();
  virtual ~move_manager();
  virtual void on_frame();
  virtual void load_active(const pool_ptr<u_archive>& archive, uint16_t version);
  virtual void save_active(const pool_ptr<u_archive>& archive) const;
};
