// OS/2 backend tests run as krt2: its texts, its buffer sizes and delays.
#include "common/program.h"
#include "common/version.h"
#include "support/port_facts.h"

const krt::ProgramTraits krt::program_traits = {
    "KRT/2", "KRT/2 " KRT_VERSION ", multi-purpose SEALink/Xmodem/Ymodem/Zmodem protocol driver.\n"};

namespace krt::testing {

// TBUF's 4096 bytes; every delay sleeps 3 ms per hundredth asked for.
const PortFacts port_facts = {4096, 3, 30, "KRT/2"};

}  // namespace krt::testing
