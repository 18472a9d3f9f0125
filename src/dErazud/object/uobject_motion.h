// Entity motions: what an entity asks of its skeleton to play a clip, and the holders of a skeleton's controls.
//
// A script block or game class hands the entity a motion request (`play_motion_data`, unpacked from the packed
// `play_motion_info`) with its parameters (`play_motion_params`: the end callback the control fires, the ideal-move
// target and its `play_motion_mi` record). The entity resolves the name to a motion id through the substitution lists,
// the motion sets and the motion collections, restricts it to a bone part, and starts it on the skeleton's blend-list
// control. A motion that moves the entity (root motion, or a transform motion the entity accepts) creates the
// entity's root mover and hands the control the ideal-move parameters; fading it, or a newer whole-body motion that
// moves the entity, deletes the mover again.
//
// Threads: requests run on the thread that updates or scripts the entity, under the entity lock; several entities
// may start motions on pool workers at once, so the shared random generator and each skeleton's used-item mask are
// stepped by compare-and-swap.
#pragma once

#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/object/uobject.h"
#include "dErazud/vs/play_motion_info.h"
#include "uCore/strings/str_shared.h"
#include "uSkeleton/interface/animated_control.h"
#include "uSkeleton/interface/motion.h"

namespace riduraz {
class model;
}

struct uobject::play_motion_data {
  play_motion_data() = default;
  // Unpacks the request: blend q * 10 / 127 and speed q * 500 / 1048575 (computed in double; a speed of exactly 0
  // becomes -1.0, "no speed given"), start frame, loop mode, frozen and the two copied option flags.
  play_motion_data(const play_motion_info& info, bool flag);

  str_shared motion;
  str_shared bone_part;
  float blend = 0.f;
  float speed = -1.f;
  uint16_t start_frame = 0;
  uint8_t loop = 0;  // vs::eforce_looped
  uint8_t flag = 0;
  uint8_t frozen = 0;
  uint8_t option_a = 0;
  uint8_t option_b = 0;
};

// The motion-ideal record: the attach point the entity should arrive at, an offset along the path to it, and flags.
//   bits 1-4 the ideal-move kind; bit 3 set: no direction parameter; bits 7-9 a second number of the ideal move;
//   bits 0, 5, 6 kept and saved; bit 4 run-time only (neither saved nor loaded).
struct uobject::play_motion_mi {
  str_shared attp;
  float p2p_offset = 0.f;
  uint16_t flags = 0;

  // "flags0" (bool8), "flags1" (bool8), "p2p_offset" (fp32). Loading keeps bit 4 and bits 10-15 of the flags.
  void load(u_archive& archive);
  void save(u_archive& archive) const;
};

struct uobject::play_motion_params {
  serializable_callback on_end;             // fired by the control when the motion ends
  serializable_callback* second = nullptr;  // the play-motion script action's second callback; not used here
  uskeleton::variant_t<6u> target;          // the ideal-move target; empty when the motion has none
  play_motion_mi mi;
};

// Holds the named-sequence player of a model's blend-list control.
class animated_holder {
 public:
  // Holds the player of the model skeleton's blend-list control (made by the control on first use); nothing when
  // already holding or when the model has no such control.
  void create_animated(const riduraz::model* model);
  // Fades every sequence blend of the held player at once and lets go of it.
  void destroy_animated();
  uskeleton::skeleton_adv* get() const { return m_player; }

 private:
  uskeleton::skeleton_adv* m_player = nullptr;  // owned by the control
};

// Holds the graph control of a model's skeleton.
class scripted_holder {
 public:
  void create_scripted(const riduraz::model* model);
  // Stops the held control and lets go of it.
  void destroy_scripted(const riduraz::model* model);
  scripted_control* get() const { return m_control; }

 private:
  scripted_control* m_control = nullptr;  // owned by the skeleton
};
