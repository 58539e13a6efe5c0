#pragma once
#include "platform/CHandle.h"

#include <zip.h>

// zip_discard drops an archive without writing it: an archive is only written by an explicit
// zip_close on the success path.
using TZipHandle = TCHandle<zip_t, zip_discard>;
using TZipSourceHandle = TCHandle<zip_source_t, zip_source_free>;
