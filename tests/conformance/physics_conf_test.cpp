// The physics family in the real binary, on the built-in application's worlds: the suite in
// tests/conformance/physics/. Geoms that cannot be made are logged by the driver; nothing
// reaches ODE's own error paths, and the boxes and sets left at exit are freed (the run is
// leak-checked).
#include <gtest/gtest.h>

#include <string>

#include "conf_run.h"

namespace {

using PhysicsSuite = conf::Runner;

TEST_F(PhysicsSuite, Surface) {
  conf::Row row;
  row.name = "surface";
  row.log_parts = {{"refused a non-finite or out-of-range value", 3}};
  const conf::Outcome o = run_suite("physics", "physics", row);
  EXPECT_EQ(o.run.err.find("ODE INTERNAL ERROR"), std::string::npos);
  EXPECT_EQ(o.run.err.find("ODE Message"), std::string::npos);
}

// The demo boot drops three balls in layer 0's world; a script listener on their RESOURCE
// node hears the contacts, and the boot logs the first.
TEST_F(PhysicsSuite, DemoBallsFallAndReportContacts) {
  conf::Row row;
  row.name = "demo";
  const conf::Outcome o = run_suite("physics", "physics_demo", row);
  EXPECT_EQ(conf::count_lines_containing(
                o.run.err, "ALWAYS:ylua:(script):boot: the falling balls reached the floor."),
            1);
  EXPECT_EQ(o.run.err.find("boot: no falling balls"), std::string::npos);
  EXPECT_EQ(o.run.err.find("ODE INTERNAL ERROR"), std::string::npos);
}

}  // namespace
