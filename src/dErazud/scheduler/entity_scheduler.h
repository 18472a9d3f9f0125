// The entity update scheduler: decides which entities update in each game frame and commits their render states.
//
// One scheduler is a member of the engine object. The primary's serial part calls `commit` once per frame and the
// primary (before it renders) and the secondary (at the start of its game frame) call `commit_sync`, which returns
// once every commit task has finished. `destroy` runs at shutdown on the main thread.
#pragma once

class centityscheduler {
 public:
  void commit();
  void commit_sync();
  void destroy();
};
