// Stand-in of the spatial database: a database that holds nothing.
#include "dErazud/standins/standins.h"
#include "uCollision/spatial/spatial_db.h"

uSpatialDB* g_spatial_space = nullptr;

namespace {

class standin_spatial final : public uSpatialDB {
 public:
  void commit() override { standins::called("spatial.commit"); }
};

}  // namespace

uSpatialDB* database_create() {
  standins::called("database_create");
  return new standin_spatial();
}

void database_destroy(uSpatialDB** slot) {
  standins::called("database_destroy");
  if (!slot || !*slot) return;
  uSpatialDB* database = *slot;
  *slot = nullptr;
  delete database;
}
