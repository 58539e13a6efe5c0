#include "foundation/KalderFunParms.h"
