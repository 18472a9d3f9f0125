// The player of a model track: moves one entity along an animation track of the game's track container. The entity
// owns its player (`uobject::track_player`) and deletes it when the track ends, when its spawn data is unloaded or when
// a script detaches the track; the player is used by the thread that updates its entity.
#pragma once

#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"

class u_archive;
class serializable_callback;
class uobject;
namespace vs {
class iaction_model_track;
}

class model_track_player {
 public:
  virtual ~model_track_player() = default;
  // A player bound to the entity, playing nothing until it is given a track or reads a saved state; null when the
  // game has no players.
  static model_track_player* create(const gtl::weak_ptr<uobject>& entity);
  // Starts the named model track of the block's track; `on_end` is called when it ends.
  virtual void init(const vs::iaction_model_track* block, const str_shared& name, const serializable_callback& on_end) {
    (void)block, (void)name, (void)on_end;
  }
  // Writes the entity's transform from the playing track; sets `finished` when the track has ended.
  virtual void update_xform(_matrix<float>& out, int& finished) = 0;
  virtual void load_active(u_archive& archive) = 0;
  virtual void save_active(u_archive& archive) const = 0;
};
