// Attach points in entity images: a bone, locator or attach-point name is stored as the 32-bit identifier of the name
// (its CRC-32), 0xFFFFFFFF for none, so that an image names the point whatever index the model gives it later.
#pragma once

#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"

class u_archive;
class uobject;
namespace uskeleton {
class model_value;
}

// By name: the empty name is 0xFFFFFFFF; a read identifier no interned string has gives no string.
void save_attp(u_archive& archive, const char* key, const str_shared& name);
str_shared load_attp(u_archive& archive, const char* key);
// By index in a model value's skeleton: the name of that bone, locator or attach point (0xFFFFFFFF when the index
// names none); the read name is looked up in the skeleton's three name tables in order, 0xFFFF when not found.
void save_attp(u_archive& archive, const char* key, uint16_t index, const uskeleton::model_value* value);
uint16_t load_attp(u_archive& archive, const char* key, const uskeleton::model_value* value);
// The same on an entity's skeleton (none when the entity is gone or has no skeleton with a model value).
void save_attp(u_archive& archive, const char* key, uint16_t index, const gtl::weak_ptr<uobject>& entity);
uint16_t load_attp(u_archive& archive, const char* key, const gtl::weak_ptr<uobject>& entity);
