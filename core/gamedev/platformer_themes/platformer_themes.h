// core.gamedev.platformer_themes — the themes of a painted platformer room: each with its names by language and the
// colours its pictures are painted in, and the theme that a brief's free text asks for.
#pragma once

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::platformer_themes {

// Theme key to {`name`: {language code: name}, `sky`, `sky_low`, `ground`, `top`, `accent`, `enemy`} (colours as
// "#rrggbb"), in a fixed order; the first is the theme of a text that names none.
const qov::Json& THEMES();

// The theme `theme` asks for: a key, a name in any language (letter case and accents aside), or a text that holds
// one of them as a word; the first theme otherwise. {`key`, then the theme's own fields}.
qov::Json resolve(const qov::Json& theme);

sdk::Module module();

}  // namespace core::gamedev::platformer_themes
