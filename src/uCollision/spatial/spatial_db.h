// The spatial database, as the engine reaches it: `g_spatial_space`, made by `database_create` at start-up and
// removed by `database_destroy` at shutdown (main thread).
//
// Its `commit` applies the moves gathered during the frame; the engine runs it as a worker task in the primary's
// serial part and again at the end of the secondary's game frame.
#pragma once

class uSpatialDB {
 public:
  virtual ~uSpatialDB() = default;
  virtual void commit() = 0;
};

uSpatialDB* database_create();
// Takes the database out of the slot, clears the slot and deletes it (nothing when the slot is null).
void database_destroy(uSpatialDB** slot);

extern uSpatialDB* g_spatial_space;
