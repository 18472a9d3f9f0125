// Trace points: the installed tracer sees every point in order; without one a point does nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uCore/debug/trace.h"

namespace {

std::vector<std::string> g_points;  // written by the tracer on the test's own thread
void record(const char* point) { g_points.push_back(point); }

TEST(TraceTest, TheTracerSeesThePointsFiredWhileItIsInstalled) {
  g_points.clear();
  debug::trace("before");
  debug::set_tracer(&record);
  debug::trace("a.create");
  debug::trace("a.destroy");
  debug::set_tracer(nullptr);
  debug::trace("after");
  EXPECT_EQ(g_points, (std::vector<std::string>{"a.create", "a.destroy"}));
}

}  // namespace
