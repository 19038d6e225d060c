/* The plugin: one element, tavomp3enc. */
#include "tavomp3enc.h"

#define PACKAGE "omx_mp3enc_tavo"

static gboolean
plugin_init (GstPlugin * plugin)
{
  return tavo_mp3_enc_register (plugin);
}

/* The macro leaves the descriptor's reserved fields to zero-initialisation. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE (GST_VERSION_MAJOR, GST_VERSION_MINOR, tavomp3,
    "MP3 encoding with omx_mp3enc_tavo", plugin_init, TAVO_VERSION, "BSD", PACKAGE,
    "https://example.invalid/omx_mp3enc_tavo")
#pragma GCC diagnostic pop
