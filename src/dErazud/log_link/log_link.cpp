#include "dErazud/log_link/log_link.h"

#include "dErazud/cover/cover.h"
#include "dErazud/object/uobject.h"
#include "dErazud/vs/vs_block.h"
#include "uCore/guid/guid.h"
#include "uCore/strings/sz_helpers.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

// Appends as much of the text as the capacity leaves room for.
void append(sz_string<512ul>& text, const char* more) {
  const size_t used = text.length();
  char* cursor = text.data() + used;
  size_t remaining = text.capacity() - used;
  sz_append(cursor, remaining, more);
}

void object_form(sz_string<512ul>& text, const char* name) {
  text.clear();
  append(text, "{object:");
  append(text, name);
  append(text, "}");
}

void object_form(sz_string<512ul>& text, const guid& id) {
  char name[64];
  object_form(text, guid2str(id, name, sizeof(name)));
}

void null_form(sz_string<512ul>& text) { object_form(text, guid::zero()); }

}  // namespace

log_link::log_link(const uobject* object) {
  if (object)
    object_form(*this, object->name().c_str());
  else
    null_form(*this);
}

log_link::log_link(const uobject& object) { object_form(*this, object.name().c_str()); }

log_link::log_link(const gtl::weak_ptr<uobject>& entity) : log_link(entity.lock().get()) {}

log_link::log_link(const gtl::weak_ptr<ucover::cover>& cover) {
  const gtl::intrusive_ptr<ucover::cover> held = cover.lock();
  if (!held) {
    null_form(*this);
    return;
  }
  const str_shared name = held->debug_name(0);
  object_form(*this, name.c_str());
}

log_link::log_link(const ucover::link* link) {
  if (link)
    link->e_gen_obj_link(*this);
  else
    null_form(*this);
}

log_link::log_link(const vs::block* block, const char* suffix) {
  if (!block) return;
  block->e_gen_log_link(*this);
  if (suffix && *suffix) append(*this, suffix);
}

log_link::log_link(const as::block_data* block, const char* suffix) {
  if (block && g_skeleton) g_skeleton->e_gen_log_link(*this, block, suffix);
}

log_link::log_link(const guid& id) { object_form(*this, id); }
