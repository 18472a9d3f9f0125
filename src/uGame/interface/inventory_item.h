// Inventory items, as the entity code reaches them.
//
// An entity that is an inventory item answers `uobject::dcast_inventory_item()` with this part. The render-state
// commit asks an item hung on its holder's root whether it is drawn with a render state of its own; it asks under the
// root's entity lock on the worker that commits the hierarchy.
#pragma once

class iinventory_item {
 public:
  virtual ~iinventory_item() = default;
  // Whether the item, as a child of another entity, produces its own render state.
  virtual bool should_be_drawn() const = 0;
};
