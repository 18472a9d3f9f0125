// Stand-in of the game object model's two factory tables: plain tables that the game library fills.
#include "dErazud/object/obj_factory.h"

obj_factory_table& obj_factory() {
  static obj_factory_table table;
  return table;
}

obj_factory_table& vs_object_factory() {
  static obj_factory_table table;
  return table;
}
