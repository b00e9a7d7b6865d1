// main() for tests of the Qt side: one QApplication for the whole run, as the
// program has, so that widgets, fonts and the clipboard behave as they do there.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // The main window asks the update server at start: never the real one.
  qputenv("KESTROVA_UPDATE_URL", "http://127.0.0.1:9/");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
