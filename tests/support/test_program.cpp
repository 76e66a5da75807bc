// Tests run as krtline: same texts, same start-up steps.
#include "common/program.h"

const krt::ProgramTraits krt::program_traits = {
    "KRT", "KRT v3.01, multi-purpose SEALink/Xmodem/Ymodem/Zmodem protocol driver.\n"};
