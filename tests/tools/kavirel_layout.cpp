// Prints the window's control table (name, left, top, width, height, one control a line) so
// that tests driving the real program from outside click where the program draws.
#include <cstdio>

#include "Fakes.h"

int main() {
  using namespace kavirel;
  kavirel::testing::DetachedForm detached;
  const TForm1& form = detached.Form;
  std::printf("Form1 0 0 %d %d\n", TForm1::ClientWidth, TForm1::ClientHeight);
  for (const TControl* c : form.Controls()) {
    std::printf("%s %d %d %d %d\n", c->Name().c_str(), c->Bounds.Left, c->Bounds.Top, c->Bounds.Width,
                c->Bounds.Height);
  }
  return 0;
}
