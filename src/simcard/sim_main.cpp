#include "driver/main_sequence.h"
#include "platform/arguments.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  fotrix::PrepareConsole();
  return fotrix::RunFotrix(fotrix::ProgramArguments(argc, argv));
}
