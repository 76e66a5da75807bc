// The program's version, in every text that names it: the banners, the
// windowed display's banner window and the sending program a SEAlink header
// names. A string literal, so that it joins the texts around it; the
// package version is read from here too.
#pragma once

#define KRT_VERSION "v3.01"
