/* tavomp3enc: a GstAudioEncoder on the library's stream API. */
#ifndef TAVO_GST_MP3ENC_H
#define TAVO_GST_MP3ENC_H

#include <gst/audio/audio.h>
#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>
#include <mp3_stream.h>

G_BEGIN_DECLS

#define TAVO_TYPE_MP3_ENC (tavo_mp3_enc_get_type ())
G_DECLARE_FINAL_TYPE (TavoMp3Enc, tavo_mp3_enc, TAVO, MP3_ENC, GstAudioEncoder)

struct _TavoMp3Enc
{
  GstAudioEncoder parent;

  /* properties, read when a stream opens */
  gint bitrate_kbps;
  gint quality;
  gint rate_mode;
  gint channel_mode;
  gint profile;
  gint lowpass;
  gboolean crc;

  /* the open stream */
  mp3_stream *stream;
  gint rate;
  gint channels;
  GstAudioFormat format;
  gint bpf;                     /* bytes per sample frame */
  guint64 received;             /* input sample frames */
  guint64 assigned;             /* of them, given to output buffers */
  guint64 coded_frames;         /* MP3 frames split off, the Info frame not counted */
  guint64 decoded_start;        /* decoded position of the first input sample */
  gboolean info_queued;
  gboolean finished;
  guint8 info[MP3_STREAM_INFO_FRAME_MAX];
  gsize info_size;

  /* the frames not yet pushed, and the input samples they stand for */
  GByteArray *pending;
  guint64 pending_samples;

  guint8 *out;
  gsize out_cap;
  gint warned_rate;
};

gboolean tavo_mp3_enc_register (GstPlugin * plugin);

G_END_DECLS

#endif
