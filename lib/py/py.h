// The Python behaviour kit in one include: strings, regular expressions, numbers, JSON, repr, exceptions, times
// and folder walks, each behaving as its Python counterpart does (see the individual headers).
#pragma once

#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "lib/py/url.h"
#include "lib/py/walk.h"
