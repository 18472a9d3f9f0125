// The cover manager: configuration tables, the level's cover set, the cover-id registry and the link clean-up.
#include "dErazud/cover/u_cover_manager.h"

ucover::manager ucover_manager;

namespace ucover {

manager::manager() = default;
manager::~manager() = default;

}  // namespace ucover
