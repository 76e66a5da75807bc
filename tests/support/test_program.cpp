// Tests run as krtline: same texts, same start-up steps.
#include "common/program.h"
#include "common/version.h"

const krt::ProgramTraits krt::program_traits = {
    "KRT", "KRT " KRT_VERSION ", multi-purpose SEALink/Xmodem/Ymodem/Zmodem protocol driver.\n"};
