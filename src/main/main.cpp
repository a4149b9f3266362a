// The one executable of the console. Its roles arrive with the subsystems that run them;
// until the engine role exists it reports what this build holds.

#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  std::puts(
      "corvalune: this build holds the record serialisation layer (JSON wire form and "
      "the text notation of files).");
  std::puts("corvalune: the engine, desktop, web remote and plug-in roles are not built yet.");
  return argc > 1 ? 2 : 0;
}
