// The game library's start and its object factory, as the engine reaches them.
//
// `ugame_libinit` (start-up, main thread) registers the game's console commands and fills the object factory; the
// engine keeps `factory_create` and `factory_destroy` as its two factory hooks and creates game objects by class id
// through the first. Start-up asks for the upgrade-tag manager ("UPGRADE_TAGS") and the game object ("G_PERSIS").
#pragma once

#include <cstdint>

void ugame_libinit();

// The object of the class (u_identifier of its name) made by its factory entry's manager; null when the class is not
// registered or its manager makes nothing.
void* factory_create(uint32_t class_id, const int* args);
// Deletes an object made by factory_create (null does nothing).
void factory_destroy(void* object);
