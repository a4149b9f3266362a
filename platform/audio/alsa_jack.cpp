/*
 * Reads the answer from the ALSA configuration alone, so no PCM is opened to find out. Two
 * functions call each other: one looks a definition up by name, the other walks its fields and
 * turns each slave name into another lookup. The search ends at the first jack type, or with false
 * once nothing is left or the depth limit is passed.
 */
#include "platform/audio/alsa_jack.hpp"

#include <alsa/asoundlib.h>

#include <string_view>

namespace audio_io::detail {

namespace {

// Whether the definition `name` of `base` ("pcm" or "pcm_slave"), or a PCM it names as its
// slave, is of ALSA's jack plug-in type.
bool reaches_jack(snd_config_t* top, const char* base, const char* name, int depth);

bool names_jack(snd_config_t* top, snd_config_t* conf, int depth) {
  if (snd_config_get_type(conf) != SND_CONFIG_TYPE_COMPOUND) return false;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0 || !id || std::string_view(id) == "hint") continue;
    const std::string_view key(id);
    const char* text = nullptr;
    if (snd_config_get_type(n) == SND_CONFIG_TYPE_STRING && snd_config_get_string(n, &text) >= 0 &&
        text) {
      if (key == "type" && std::string_view(text) == "jack") return true;
      if (key == "pcm" && reaches_jack(top, "pcm", text, depth + 1)) return true;
      if (key == "slave" && reaches_jack(top, "pcm_slave", text, depth + 1)) return true;
    } else if (names_jack(top, n, depth + 1)) {
      return true;
    }
  }
  return false;
}

bool reaches_jack(snd_config_t* top, const char* base, const char* name, int depth) {
  // Ends definitions that name each other: a hop through slave.pcm adds 2 (the nested block, then
  // the name), so a loop stops at depth 18.
  if (depth > 16) return false;
  snd_config_t* conf = nullptr;
  if (snd_config_search_definition(top, base, name, &conf) < 0) return false;
  const bool found = names_jack(top, conf, depth);
  // The search returns an expanded copy that the caller owns, so it is deleted whatever was found.
  snd_config_delete(conf);
  return found;
}

}  // namespace

bool opens_jack_client(const std::string& pcm) {
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return false;
  const bool found = reaches_jack(top, "pcm", pcm.c_str(), 0);
  snd_config_unref(top);
  return found;
}

}  // namespace audio_io::detail
