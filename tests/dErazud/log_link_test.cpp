#include "dErazud/log_link/log_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dErazud/cover/cover.h"
#include "dErazud/object/uobject.h"
#include "dErazud/vs/vs_block.h"
#include "uCore/guid/guid.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

const std::string null_form = "{object:00000000-0000-0000-0000-000000000000}";

class named_entity : public uobject {
 public:
  explicit named_entity(const char* text) { name(str_shared(text), 0); }
};

// The object that owns a script; the script belongs to its script parent.
class script_owner : public uobject {
 public:
  gtl::weak_ptr<uobject> vs_parent() const override { return parent; }
  gtl::weak_ptr<uobject> parent;
};

class LogLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_owner->parent = m_gate;
    m_script.owner = m_owner.get();
    m_block.set(&m_script);
  }

  gtl::intrusive_ptr<named_entity> m_crate{new named_entity("crate_01")};
  gtl::intrusive_ptr<named_entity> m_unnamed{new named_entity("")};
  gtl::intrusive_ptr<named_entity> m_gate{new named_entity("gate")};
  gtl::intrusive_ptr<script_owner> m_owner{new script_owner()};
  vs::core m_script;
  vs::block m_block;
};

// A weak reference whose object has been released.
template <class T>
gtl::weak_ptr<T> expired_reference(T* object) {
  gtl::intrusive_ptr<T> held(object);
  return gtl::weak_ptr<T>(held);
}

TEST_F(LogLinkTest, ObjectFormsNameTheObjectOrTheZeroGuid) {
  guid id{};
  const char* id_text = "0123abcd-4567-89ab-cdef-0123456789ab";
  ASSERT_TRUE(str2guid(id_text, id));
  gtl::intrusive_ptr<ucover::cover> cover(new ucover::cover());
  const ucover::link cover_link;
  const uobject nameless;  // its name is the null string

  struct case_rec {
    const char* what;
    std::function<std::string()> build;
    std::string expected;
  };
  const case_rec cases[] = {
      {"pointer", [&] { return std::string(log_link(static_cast<const uobject*>(m_crate.get()))); }, "{object:crate_01}"},
      {"reference", [&] { return std::string(log_link(static_cast<const uobject&>(*m_crate))); }, "{object:crate_01}"},
      {"null pointer", [&] { return std::string(log_link(static_cast<const uobject*>(nullptr))); }, null_form},
      {"empty name", [&] { return std::string(log_link(static_cast<const uobject*>(m_unnamed.get()))); }, "{object:}"},
      {"null name", [&] { return std::string(log_link(nameless)); }, "{object:}"},
      {"weak reference", [&] { return std::string(log_link(gtl::weak_ptr<uobject>(m_crate.get()))); },
       "{object:crate_01}"},
      {"weak reference of a derived class", [&] { return std::string(log_link(gtl::weak_ptr<named_entity>(m_crate))); },
       "{object:crate_01}"},
      {"empty weak reference", [&] { return std::string(log_link(gtl::weak_ptr<uobject>())); }, null_form},
      {"expired weak reference",
       [&] { return std::string(log_link(expired_reference<uobject>(new named_entity("gone")))); }, null_form},
      {"guid", [&] { return std::string(log_link(id)); }, std::string("{object:") + id_text + "}"},
      {"zero guid", [&] { return std::string(log_link(guid::zero())); }, null_form},
      {"cover", [&] { return std::string(log_link(gtl::weak_ptr<ucover::cover>(cover))); }, "{object:}"},
      {"expired cover", [&] { return std::string(log_link(expired_reference(new ucover::cover()))); }, null_form},
      {"cover link", [&] { return std::string(log_link(&cover_link)); }, "{object:u_cover_link}"},
      {"null cover link", [&] { return std::string(log_link(static_cast<const ucover::link*>(nullptr))); }, null_form},
  };
  for (const case_rec& c : cases) EXPECT_EQ(c.build(), c.expected) << c.what;
}

TEST_F(LogLinkTest, ScriptBlockFormsAppendTheSuffix) {
  const vs::block orphan;  // belongs to no script
  const std::string long_suffix(600, 'x');

  struct case_rec {
    const char* what;
    const vs::block* block;
    const char* suffix;
    std::string expected;
  };
  const case_rec cases[] = {
      {"empty suffix adds nothing", &m_block, "", "gate"},
      {"no suffix", &m_block, nullptr, "gate"},
      {"suffix appended", &m_block, " opened", "gate opened"},
      {"long suffix cut at the capacity", &m_block, long_suffix.c_str(), "gate" + long_suffix.substr(0, 507)},
      {"block without a script", &orphan, ": fired", "vs: no_parent: fired"},
      {"null block", nullptr, "ignored", ""},
  };
  for (const case_rec& c : cases) {
    const log_link link(c.block, c.suffix);
    EXPECT_EQ(std::string(link), c.expected) << c.what;
    EXPECT_LE(link.length(), log_link::capacity() - 1) << c.what;
  }
}

TEST_F(LogLinkTest, LongNamesAreCutAtTheCapacity) {
  const std::string long_name(700, 'n');
  gtl::intrusive_ptr<named_entity> entity(new named_entity(long_name.c_str()));
  const log_link link(static_cast<const uobject*>(entity.get()));
  EXPECT_EQ(std::string(link), "{object:" + long_name.substr(0, 511 - 8));
}

TEST_F(LogLinkTest, AnimationGraphBlocksAreNamedByTheSkeletonManager) {
  uskeleton::skeleton_manager manager;
  uskeleton::skeleton_manager* const saved = g_skeleton;
  const int storage = 0;  // the manager only tests the block for null
  const auto* block = reinterpret_cast<const as::block_data*>(&storage);

  g_skeleton = nullptr;
  EXPECT_EQ(std::string(log_link(block, "x")), "") << "no skeleton manager yet";
  g_skeleton = &manager;
  EXPECT_EQ(std::string(log_link(block, "x")), "{as:}");
  EXPECT_EQ(std::string(log_link(static_cast<const as::block_data*>(nullptr), "x")), "");
  g_skeleton = saved;
}

TEST_F(LogLinkTest, WrapperPassesALinkOrATextOn) {
  const log_link link(static_cast<const uobject*>(m_crate.get()));
  EXPECT_STREQ(log_link_wrapper(link).c_str(), "{object:crate_01}");
  EXPECT_STREQ(log_link_wrapper("plain").c_str(), "plain");
  EXPECT_STREQ(log_link_wrapper(nullptr).c_str(), "");
  EXPECT_STREQ(log_link_wrapper().c_str(), "");
}

}  // namespace
