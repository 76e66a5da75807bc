// krtline: the DOS program with the line-mode display, over the FOSSIL stand-in.
#include "common/program.h"
#include "common/version.h"
#include "dispatch/entry.h"

const krt::ProgramTraits krt::program_traits = {
    "KRT", "KRT " KRT_VERSION ", multi-purpose SEALink/Xmodem/Ymodem/Zmodem protocol driver.\n"};

int main(int argc, char** argv, char** envp) { return krt::krt_main(argc, argv, envp); }
