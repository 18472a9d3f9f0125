// The player of a model track: moves one entity along an animation track of the game's track container. The entity
// owns its player (`uobject::track_player`) and deletes it when the track ends, when its spawn data is unloaded or when
// a script detaches the track; the player is used by the thread that updates its entity.
#pragma once

#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"

class u_archive;
class uobject;

class model_track_player {
 public:
  virtual ~model_track_player() = default;
  // Writes the entity's transform from the playing track; sets `finished` when the track has ended.
  virtual void update_xform(_matrix<float>& out, int& finished) = 0;
  virtual void load_active(u_archive& archive) = 0;
  virtual void save_active(u_archive& archive) const = 0;
};

// A player bound to `owner`, playing nothing until it is given a track or reads a saved state.
model_track_player* create_model_track_player(const gtl::weak_ptr<uobject>& owner);
