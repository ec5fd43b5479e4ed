// The process entry of pxk-gui. Its arguments, if any, are ignored.

#include "gui/run.hpp"

int main() {
  return pxk::gui::c_main();
}
