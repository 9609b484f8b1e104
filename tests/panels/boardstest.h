// The sheets' fixture with a simulated machine: the driver, the driver
// interface library's client and the boards given, on the test clock.
#pragma once

#include <memory>
#include <vector>

#include "machine.h"
#include "panelstest.h"

namespace panelstest {

class BoardsTest : public PanelsTest {
 protected:
  void StartMachine(const std::vector<kxmachine::BoardSetup> &boards) {
    kxmachine::MachineSetup setup;
    setup.driver = true;
    setup.library = true;
    setup.testClock = true;
    setup.boards = boards;
    machine_ = std::make_unique<kxmachine::SimulatedMachine>(setup);
    ASSERT_EQ(machine_->Problem(), "");
  }
  void TearDown() override {
    machine_.reset();
    PanelsTest::TearDown();
  }
  std::unique_ptr<kxmachine::SimulatedMachine> machine_;
};

}  // namespace panelstest
