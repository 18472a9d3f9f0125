// Human combat covers: precalculated combat data that the level tools attach to some covers.
//
// Each such cover has one `human_combat_cover` record (the poses a human enemy can fight from there) and one
// `hcc_position` entry in a spatial index ordered by whole-metre cells along a major and a minor axis. The cover
// manager owns both vectors, loads them with the level from "nav_map.human_combat_covers" (read_human_combat_covers)
// and answers the lookups over them; the level tools write the file with write_human_combat_covers. Callers rate the
// covers through a `human_combat_cover_evaluator` that the human AI implements.
//
// The data is read-only between level loads, so the lookups take no lock and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"

class u_archive;

namespace ucover {

class cover;

inline constexpr int hcc_pose_count = 6;  // the combat poses, in e_combat_pose order

// One combat pose of a cover: where the body stands and the ground cell there (-1 = not on the ground). The bytes
// after the ground cell belong to the evaluators and are kept as read.
struct hcc_pose {
  _vec3<float> position;
  int32_t ground_cell;
  uint8_t evaluator_data[20];
};
static_assert(sizeof(hcc_pose) == 36);

// The record of one human combat cover, as stored in the file and held in memory.
struct human_combat_cover {
  uint16_t cover_id = 0xFFFF;
  uint16_t reserved0;
  uint16_t pose_mask;  // bit p set when pose p is available
  uint16_t reserved1;
  hcc_pose poses[hcc_pose_count];
};
static_assert(sizeof(human_combat_cover) == 224);

// One entry of the spatial index: the cover's position, its cells along the major and minor axes, the cover's index
// in the manager's covers and its record's index in the manager's hccs.
struct hcc_position {
  float x, y, z;
  int16_t major_cell;
  int16_t minor_cell;
  uint16_t cover_index;
  uint16_t hcc_index;
};
static_assert(sizeof(hcc_position) == 20);

// The index order: major cell, then minor cell, as one signed 32-bit key.
inline int32_t hcc_key(int32_t major, int32_t minor) {
  return static_cast<int32_t>(static_cast<uint32_t>(major) * 65536u + static_cast<uint32_t>(minor));
}

using hcc_vector = u_vector16<human_combat_cover>;
using hcc_position_vector = u_hvector<hcc_position, 512>;  // no heap block up to 512 entries

// The human AI's rating of human combat covers for one search.
class human_combat_cover_evaluator {
 public:
  virtual ~human_combat_cover_evaluator() = default;
  virtual bool valid() const = 0;
  virtual void initialize() const = 0;
  virtual bool accessible(const cover& c) const = 0;
  // Accepts or rejects the cover; on acceptance `rate` holds its rating.
  virtual bool evaluate(const cover& c, const human_combat_cover& record, uint32_t behaviour, float& rate, char* info,
                        int info_size) const = 0;
  // Receives the chosen cover, null when none.
  virtual void finalize(const cover* chosen) const = 0;
  virtual _vector object_pos() const = 0;
  virtual void load_active(u_archive& archive) = 0;
  virtual void save_active(u_archive& archive) const = 0;
};

// The file in the level folder ("nav_map." + hcc_file_name) and its version.
inline constexpr const char* hcc_file_name = "human_combat_covers";
inline constexpr uint32_t hcc_file_version = 11;
inline constexpr size_t hcc_file_header_size = 8;
inline constexpr size_t hcc_file_entry_size = sizeof(human_combat_cover) + sizeof(hcc_position);

// Reads a whole file image. On success the vectors hold the records and positions and `x_major` the stored axis
// byte (1 when the file ends before it). An empty image, another version, a count of 0 or more than a 16-bit
// vector holds, or an image shorter than its count promises leaves both vectors empty and `x_major` unchanged and
// answers false; `error` (when given) then names the reason, null for the silent cases (empty image, count 0).
bool read_human_combat_covers(const uint8_t* data, size_t size, hcc_vector& hccs, hcc_position_vector& positions,
                              uint32_t& x_major, const char** error = nullptr);

// Writes the file image of the records, positions and axis byte; `with_axis` false leaves the axis byte out. The
// record and position counts must be equal; answers false (writing nothing) otherwise.
bool write_human_combat_covers(const human_combat_cover* hccs, const hcc_position* positions, size_t count,
                               uint32_t x_major, bool with_axis, u_vector32<uint8_t>& out);

// The same over finished vectors.
bool write_human_combat_covers(const hcc_vector& hccs, const hcc_position_vector& positions, uint32_t x_major,
                               bool with_axis, u_vector32<uint8_t>& out);

// Builds an index entry for a cover position: cells by the axis rule (x major when `x_major` is non-zero), each
// the coordinate truncated toward zero and clamped to the signed 16-bit range.
hcc_position make_hcc_position(const _vec3<float>& pos, uint32_t x_major, uint16_t cover_index, uint16_t hcc_index);

// Orders index entries by key (stable), as the file and the lookups expect.
void sort_hcc_positions(hcc_position_vector& positions);

}  // namespace ucover
