// The tray against a real tray host (trayer in the headless session).
#include "tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace nudo::shell {
namespace {

// Builds a real QApplication inside the test, so it needs a display and a tray host; the two
// callbacks only count calls, showing which menu item runs which.
TEST(Tray, TwoItemsInOrderWithTheirTextsAndTheTooltip) {
  int argc = 1;
  char name[] = "nudo_shell_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  int asked = 0;
  int quit = 0;
  Tray tray([&] { ++asked; }, [&] { ++quit; });
  ASSERT_TRUE(tray.show().ok());
  EXPECT_TRUE(tray.icon().isVisible());
  EXPECT_EQ(tray.icon().toolTip().toStdString(),
            "Nudo - Alt+Shift+G to ask; overlay is off by default (see allow-list)");
  // The expected tooltip above is 69 ASCII characters, so this size check matches it exactly.
  EXPECT_EQ(tray.icon().toolTip().size(), 69);
  EXPECT_EQ(tray.icon().contextMenu(), &tray.menu());

  const auto actions = tray.menu().actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text().toStdString(), "Ask Nudo...  (Alt+Shift+G)");
  EXPECT_EQ(actions[1]->text().toStdString(), "Quit Nudo");
  for (QAction* action : actions) {
    EXPECT_TRUE(action->isEnabled());
    EXPECT_TRUE(action->shortcut().isEmpty());
    EXPECT_FALSE(action->isSeparator());
  }

  // Triggering the first item runs only the ask callback; the quit count stays 0 until the second
  // item fires.
  actions[0]->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(quit, 0);
  actions[1]->trigger();
  EXPECT_EQ(quit, 1);
}

}  // namespace
}  // namespace nudo::shell
