// The scheduler has nothing to schedule yet: no entity registers with it.
#include "dErazud/scheduler/entity_scheduler.h"

#include "dErazud/standins/standins.h"

void centityscheduler::commit() { standins::called("scheduler.commit"); }
void centityscheduler::commit_sync() { standins::called("scheduler.commit_sync"); }
void centityscheduler::destroy() { standins::called("scheduler.destroy"); }
