// The Go behaviour kit in one include: fmt, strconv, time, encoding/json, net/url and text layout.
#pragma once

#include "lib/go/fmt.h"
#include "lib/go/json.h"
#include "lib/go/strconv.h"
#include "lib/go/text.h"
#include "lib/go/time.h"
#include "lib/go/url.h"
#include "lib/go/utf8.h"
