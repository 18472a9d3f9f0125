// Log links: the one text form in which log and failure lines name the object they are about, so that a reader of
// the log (or a tool that scans it) can find the object again.
//
// A `log_link` is built on the stack from whatever the caller holds and then passed to the log as a string. Objects
// read "{object:<name>}"; a missing object (null pointer, expired reference) reads as the object form of the all-zero
// guid. Script blocks and animation-graph blocks are named by their own subsystems' writers, followed by the caller's
// suffix. The text never holds more than 511 characters; longer texts are cut. Building one has no other effect and
// may happen on any thread: weak references are promoted for the time the name is read.
#pragma once

#include <concepts>

#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/sz_string.h"

class uobject;
struct guid;

namespace ucover {
class cover;
class link;
}  // namespace ucover

namespace vs {
class block;
}

namespace as {
class block_data;
}

class log_link : public sz_string<512ul> {
 public:
  // The object form with the object's name; the null form for a null pointer.
  explicit log_link(const uobject* object);
  explicit log_link(const uobject& object);
  // As the pointer form, with the object the reference yields.
  explicit log_link(const gtl::weak_ptr<uobject>& entity);
  template <class T>
    requires(std::derived_from<T, uobject> && !std::same_as<T, uobject>)
  explicit log_link(const gtl::weak_ptr<T>& entity) : log_link(gtl::weak_ptr<uobject>(entity)) {}
  // The object form with the cover's debug name; the null form when the reference yields no cover.
  explicit log_link(const gtl::weak_ptr<ucover::cover>& cover);
  // The link's own tag; the null form for a null pointer.
  explicit log_link(const ucover::link* link);
  // The block's text, then the suffix when there is one; empty for a null block.
  log_link(const vs::block* block, const char* suffix);
  // The skeleton manager's text for the block with the suffix; empty for a null block.
  log_link(const as::block_data* block, const char* suffix);
  // The object form with the identifier's text.
  explicit log_link(const guid& id);

  operator const char*() const { return c_str(); }  // NOLINT(google-explicit-constructor): handed to the log as text
};

// What loaders take as a log link: a built `log_link` or a plain text; none reads as the empty text. It only points
// at the text, which must outlive it.
class log_link_wrapper {
 public:
  log_link_wrapper() = default;
  log_link_wrapper(const char* text) : m_text(text) {}            // NOLINT(google-explicit-constructor)
  log_link_wrapper(const log_link& link) : m_text(link.c_str()) {}  // NOLINT(google-explicit-constructor)

  const char* c_str() const { return m_text ? m_text : ""; }
  operator const char*() const { return c_str(); }  // NOLINT(google-explicit-constructor)

 private:
  const char* m_text = nullptr;
};
