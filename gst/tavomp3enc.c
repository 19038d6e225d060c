/* tavomp3enc: raw PCM (16, 24 or 32-bit integers, or 32-bit floats) to an
 * MP3 stream through the library's stream API. Every output buffer holds whole frames and carries the input samples
 * they decode to, so that timestamps and durations follow the input exactly
 * once a decoder has skipped the delay and padding the Info frame records.
 * The Info frame goes out first; at the end of the stream it is written
 * again, final, where downstream can seek back to it. */
#include "tavomp3enc.h"

#include <string.h>

#include "frames.h"

GST_DEBUG_CATEGORY_STATIC (tavo_mp3_enc_debug);
#define GST_CAT_DEFAULT tavo_mp3_enc_debug

#define RATES "{ 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }"
#define RATES_TEXT "8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz"

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE ("sink",
    GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("audio/x-raw, format = (string) { " GST_AUDIO_NE (S16) ", S24LE, "
        GST_AUDIO_NE (S32) ", " GST_AUDIO_NE (F32) " }, layout = (string) interleaved, rate = (int) "
        RATES ", channels = (int) [ 1, 2 ]"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src",
    GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("audio/mpeg, mpegversion = (int) 1, layer = (int) 3, rate = (int) "
        RATES ", channels = (int) [ 1, 2 ]"));

enum
{
  PROP_0,
  PROP_BITRATE,
  PROP_QUALITY,
  PROP_RATE_MODE,
  PROP_CHANNEL_MODE,
  PROP_PROFILE,
  PROP_LOWPASS,
  PROP_CRC,
};

#define DEFAULT_BITRATE 0
#define DEFAULT_QUALITY 4
#define DEFAULT_RATE_MODE MP3_STREAM_CBR
#define DEFAULT_CHANNEL_MODE MP3_STREAM_JOINT
#define DEFAULT_PROFILE 1
#define DEFAULT_LOWPASS -1
#define DEFAULT_CRC FALSE

#define TAVO_TYPE_RATE_MODE (tavo_rate_mode_get_type ())
static GType
tavo_rate_mode_get_type (void)
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    {MP3_STREAM_CBR, "Constant bit rate", "cbr"},
    {MP3_STREAM_ABR, "Variable, with the bit rate as the mean", "abr"},
    {MP3_STREAM_VBR, "Variable, each frame what the quality level needs", "vbr"},
    {0, NULL, NULL},
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TavoMp3EncRateMode", values));
  return type;
}

#define TAVO_TYPE_CHANNEL_MODE (tavo_channel_mode_get_type ())
static GType
tavo_channel_mode_get_type (void)
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    {MP3_STREAM_JOINT, "Joint stereo (mid/side where it pays)", "joint"},
    {MP3_STREAM_STEREO, "Left and right coded apart", "stereo"},
    {MP3_STREAM_MONO, "Mono (two input channels mixed down)", "mono"},
    {0, NULL, NULL},
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TavoMp3EncChannelMode", values));
  return type;
}

G_DEFINE_TYPE (TavoMp3Enc, tavo_mp3_enc, GST_TYPE_AUDIO_ENCODER);

static void
close_stream (TavoMp3Enc * enc)
{
  mp3_stream_close (enc->stream);
  enc->stream = NULL;
  enc->received = enc->assigned = enc->coded_frames = 0;
  enc->info_queued = enc->finished = FALSE;
  enc->pending_samples = 0;
  if (enc->pending)
    g_byte_array_set_size (enc->pending, 0);
}

static gboolean
ensure_out (TavoMp3Enc * enc, gsize need)
{
  if (need <= enc->out_cap)
    return TRUE;
  guint8 *p = g_try_realloc (enc->out, need);
  if (p == NULL)
    return FALSE;
  enc->out = p;
  enc->out_cap = need;
  return TRUE;
}

/* ---- opening a stream for the negotiated format ---- */

static void
fill_config (TavoMp3Enc * enc, const GstAudioInfo * info, mp3_stream_config * cfg)
{
  mp3_stream_config_default (cfg);
  cfg->sample_rate = GST_AUDIO_INFO_RATE (info);
  cfg->channels = GST_AUDIO_INFO_CHANNELS (info);
  cfg->bit_rate = enc->bitrate_kbps * 1000;
  cfg->vbr = enc->rate_mode;
  cfg->quality = enc->quality;
  cfg->mode = enc->channel_mode;
  cfg->profile = enc->profile;
  cfg->lowpass_hz = enc->lowpass;
  cfg->crc = enc->crc ? 1 : 0;
}

static gboolean
set_output_caps (TavoMp3Enc * enc, const mp3_stream_config * cfg)
{
  const gint out_channels = cfg->channels == 1 || cfg->mode == MP3_STREAM_MONO ? 1 : 2;
  GstCaps *caps = gst_caps_new_simple ("audio/mpeg", "mpegversion", G_TYPE_INT, 1,
      "layer", G_TYPE_INT, 3, "rate", G_TYPE_INT, cfg->sample_rate,
      "channels", G_TYPE_INT, out_channels, NULL);
  const gboolean ok = gst_audio_encoder_set_output_format (GST_AUDIO_ENCODER (enc), caps);
  gst_caps_unref (caps);
  return ok;
}

/* The decoded position of the first input sample, so that each frame can
 * be given the input it decodes to; and the Info frame's size. */
static gboolean
read_delay (TavoMp3Enc * enc)
{
  gsize n = 0;
  if (mp3_stream_info_frame (enc->stream, enc->info, sizeof enc->info, &n) != 0)
    return FALSE;
  enc->info_size = n;
  enc->decoded_start = (guint64) mp3_stream_delay (enc->stream) + TAVO_DECODER_DELAY;
  return TRUE;
}

static void
set_latency (TavoMp3Enc * enc, gint spf)
{
  const GstClockTime lat = gst_util_uint64_scale (enc->decoded_start + (guint64) spf, GST_SECOND,
      (guint64) enc->rate);
  gst_audio_encoder_set_latency (GST_AUDIO_ENCODER (enc), lat, lat);
}

static void
merge_encoder_tag (TavoMp3Enc * enc)
{
  gchar *name = g_strdup_printf ("omx_mp3enc_tavo %s", mp3_enc_version ());
  GstTagList *tags = gst_tag_list_new (GST_TAG_ENCODER, name, NULL);
  gst_audio_encoder_merge_tags (GST_AUDIO_ENCODER (enc), tags, GST_TAG_MERGE_REPLACE);
  gst_tag_list_unref (tags);
  g_free (name);
}

static gboolean
open_stream (TavoMp3Enc * enc, const GstAudioInfo * info)
{
  mp3_stream_config cfg;
  fill_config (enc, info, &cfg);
  const int err = mp3_stream_open (&enc->stream, &cfg);
  if (err != 0) {
    GST_ELEMENT_ERROR (enc, LIBRARY, SETTINGS,
        ("Cannot encode %d Hz, %d channel(s) with these settings: %s", cfg.sample_rate,
            cfg.channels, mp3_stream_strerror (err)),
        ("bitrate=%d rate-mode=%d quality=%d channel-mode=%d profile=%d lowpass=%d crc=%d",
            enc->bitrate_kbps, enc->rate_mode, enc->quality, enc->channel_mode, enc->profile,
            enc->lowpass, enc->crc));
    return FALSE;
  }
  enc->rate = cfg.sample_rate;
  enc->channels = cfg.channels;
  enc->format = GST_AUDIO_INFO_FORMAT (info);
  enc->bpf = GST_AUDIO_INFO_BPF (info);
  if (!read_delay (enc)) {
    GST_ELEMENT_ERROR (enc, LIBRARY, FAILED, ("The encoder wrote no Info frame"), (NULL));
    close_stream (enc);
    return FALSE;
  }
  set_latency (enc, cfg.sample_rate >= 32000 ? 1152 : 576);
  merge_encoder_tag (enc);
  return set_output_caps (enc, &cfg);
}

static gboolean
tavo_mp3_enc_set_format (GstAudioEncoder * base, GstAudioInfo * info)
{
  TavoMp3Enc *enc = TAVO_MP3_ENC (base);
  if (enc->stream != NULL && enc->received > 0) {
    /* The stream takes its input in any of the sample formats, one call
     * after another. */
    if (GST_AUDIO_INFO_RATE (info) == enc->rate && GST_AUDIO_INFO_CHANNELS (info) == enc->channels) {
      enc->format = GST_AUDIO_INFO_FORMAT (info);
      enc->bpf = GST_AUDIO_INFO_BPF (info);
      return TRUE;
    }
    /* One MP3 stream has one rate and one Info frame: a stream that changed
     * format would not play back as one. */
    GST_ELEMENT_ERROR (enc, STREAM, FORMAT,
        ("The input changed from %d Hz, %d channel(s) to %d Hz, %d channel(s) mid-stream",
            enc->rate, enc->channels, GST_AUDIO_INFO_RATE (info), GST_AUDIO_INFO_CHANNELS (info)),
        (NULL));
    return FALSE;
  }
  close_stream (enc);
  return open_stream (enc, info);
}

/* ---- output: frames grouped into buffers that each carry input samples ---- */

/* Input samples that frame number i (counting from 0 after the Info frame)
 * decodes to, once a decoder has skipped the delay and padding: its span of
 * decoded positions cut to the input received so far. */
static guint64
samples_of_frame (TavoMp3Enc * enc, guint64 i, gint spf)
{
  const guint64 end = (i + 1) * (guint64) spf;
  guint64 upto = end > enc->decoded_start ? end - enc->decoded_start : 0;
  if (upto > enc->received)
    upto = enc->received;
  const guint64 n = upto > enc->assigned ? upto - enc->assigned : 0;
  enc->assigned += n;
  return n;
}

/* A source that ends before its first buffer may send no segment; the
 * frames of the empty stream still need one. */
static void
ensure_segment (TavoMp3Enc * enc)
{
  GstPad *src = GST_AUDIO_ENCODER_SRC_PAD (enc);
  GstEvent *seg = gst_pad_get_sticky_event (src, GST_EVENT_SEGMENT, 0);
  if (seg != NULL) {
    gst_event_unref (seg);
    return;
  }
  gst_audio_encoder_negotiate (GST_AUDIO_ENCODER (enc));
  GstSegment time;
  gst_segment_init (&time, GST_FORMAT_TIME);
  gst_pad_push_event (src, gst_event_new_segment (&time));
}

static GstFlowReturn
push_pending (TavoMp3Enc * enc)
{
  GstAudioEncoder *base = GST_AUDIO_ENCODER (enc);
  if (enc->pending->len == 0)
    return GST_FLOW_OK;
  if (enc->received == 0)
    ensure_segment (enc);
  GstBuffer *buf = gst_audio_encoder_allocate_output_buffer (base, enc->pending->len);
  gst_buffer_fill (buf, 0, enc->pending->data, enc->pending->len);
  const gint samples = (gint) enc->pending_samples;
  if (enc->received == 0) {
    /* the frames of an empty stream: at its start, lasting nothing */
    GST_BUFFER_PTS (buf) = 0;
    GST_BUFFER_DURATION (buf) = 0;
  }
  g_byte_array_set_size (enc->pending, 0);
  enc->pending_samples = 0;
  return gst_audio_encoder_finish_frame (base, buf, samples);
}

/* A frame that decodes to input samples closes the buffer before it, if
 * that one has samples too; a frame of only delay or padding joins its
 * neighbour, so that no buffer has a zero duration. The last buffer waits
 * for the next frame, which may be padding that belongs to it. */
static GstFlowReturn
add_frame (TavoMp3Enc * enc, const guint8 * frame, gsize n, guint64 samples)
{
  GstFlowReturn ret = GST_FLOW_OK;
  if (samples > 0 && enc->pending_samples > 0)
    ret = push_pending (enc);
  g_byte_array_append (enc->pending, frame, (guint) n);
  enc->pending_samples += samples;
  return ret;
}

/* The Info frame to write first: for an input of the length upstream
 * reports, or a placeholder. Either is replaced at the end where
 * downstream can seek. */
static void
queue_info (TavoMp3Enc * enc)
{
  gint64 dur = -1;
  gsize n = 0;
  enc->info_queued = TRUE;
  const gboolean known = gst_pad_peer_query_duration (GST_AUDIO_ENCODER_SINK_PAD (enc),
      GST_FORMAT_TIME, &dur) && dur > 0;
  if (known) {
    const guint64 frames = gst_util_uint64_scale_round ((guint64) dur, (guint64) enc->rate, GST_SECOND);
    mp3_stream_info_frame_for_length (enc->stream, frames, enc->info, sizeof enc->info, &n);
  } else {
    mp3_stream_info_frame (enc->stream, enc->info, sizeof enc->info, &n);
  }
  GST_DEBUG_OBJECT (enc, "first Info frame of %" G_GSIZE_FORMAT " bytes, for %s", n,
      known ? "the reported duration" : "an unknown length");
  g_byte_array_append (enc->pending, enc->info, (guint) n);
}

static GstFlowReturn
split_frames (TavoMp3Enc * enc, const guint8 * data, gsize n)
{
  GstFlowReturn ret = GST_FLOW_OK;
  if (!enc->info_queued)
    queue_info (enc);
  while (n > 0 && ret == GST_FLOW_OK) {
    int spf = 0;
    const gsize len = tavo_frame_bytes (data, n, &spf);
    if (len == 0) {
      GST_ELEMENT_ERROR (enc, STREAM, ENCODE, ("The encoder wrote a broken frame"), (NULL));
      return GST_FLOW_ERROR;
    }
    ret = add_frame (enc, data, len, samples_of_frame (enc, enc->coded_frames++, spf));
    data += len;
    n -= len;
  }
  return ret;
}

static GstFlowReturn
library_error (TavoMp3Enc * enc, int err)
{
  GST_ELEMENT_ERROR (enc, STREAM, ENCODE, ("Encoding failed: %s", mp3_stream_strerror (err)), (NULL));
  return GST_FLOW_ERROR;
}

/* The stream call for the negotiated sample format. */
static int
encode_samples (TavoMp3Enc * enc, const guint8 * data, gsize frames, gsize * written)
{
  mp3_stream *s = enc->stream;
  switch (enc->format) {
    case GST_AUDIO_FORMAT_S24LE:
      return mp3_stream_encode_s24 (s, data, frames, enc->out, enc->out_cap, written);
    case GST_AUDIO_FORMAT_S32:
      return mp3_stream_encode_int32 (s, (const int32_t *) data, frames, enc->out, enc->out_cap, written);
    case GST_AUDIO_FORMAT_F32:
      return mp3_stream_encode_float (s, data, frames, enc->out, enc->out_cap, written);
    default:
      return mp3_stream_encode (s, (const int16_t *) data, frames, enc->out, enc->out_cap, written);
  }
}

static GstFlowReturn
tavo_mp3_enc_handle_frame (GstAudioEncoder * base, GstBuffer * buffer)
{
  TavoMp3Enc *enc = TAVO_MP3_ENC (base);
  /* Not drainable: the end of the stream is handled at EOS. */
  if (buffer == NULL || enc->finished)
    return GST_FLOW_OK;
  if (enc->stream == NULL && !open_stream (enc, gst_audio_encoder_get_audio_info (base)))
    return GST_FLOW_NOT_NEGOTIATED;
  GstMapInfo map;
  if (!gst_buffer_map (buffer, &map, GST_MAP_READ))
    return GST_FLOW_ERROR;
  const gsize frames = map.size / (gsize) enc->bpf;
  gsize written = 0;
  int err = ensure_out (enc, mp3_stream_max_output (enc->stream, frames)) ? 0 : MP3_STREAM_ERR_NO_MEMORY;
  if (err == 0)
    err = encode_samples (enc, map.data, frames, &written);
  gst_buffer_unmap (buffer, &map);
  if (err != 0)
    return library_error (enc, err);
  enc->received += frames;
  return split_frames (enc, enc->out, written);
}

/* ---- the end of the stream ---- */

/* The element downstream of pad, through ghost pads; NULL at the end. */
static GstElement *
next_element (GstPad * pad)
{
  GstPad *peer = gst_pad_get_peer (pad);
  while (peer != NULL && GST_IS_GHOST_PAD (peer)) {
    GstPad *target = gst_ghost_pad_get_target (GST_GHOST_PAD (peer));
    gst_object_unref (peer);
    peer = target;
  }
  if (peer == NULL)
    return NULL;
  GstElement *e = gst_pad_get_parent_element (peer);
  gst_object_unref (peer);
  return e;
}

/* Elements that hand a byte segment and the buffer after it on as they
 * are: queues and the like with one output, and tag writers, which move
 * the segment past their tag. A parser or a muxer would take the segment
 * for a new stream and put the frame at the end. */
static gboolean
passes_bytes_on (GstElement * e)
{
  const GType tag_mux = g_type_from_name ("GstTagMux");
  if (tag_mux != 0 && g_type_is_a (G_OBJECT_TYPE (e), tag_mux))
    return TRUE;
  GstElementFactory *f = gst_element_get_factory (e);
  const gchar *klass = f ? gst_element_factory_get_metadata (f, GST_ELEMENT_METADATA_KLASS) : NULL;
  return klass != NULL && strcmp (klass, "Generic") == 0 && e->numsrcpads == 1;
}

/* The sink the stream reaches, through elements that pass bytes on. */
static GstElement *
reached_sink (TavoMp3Enc * enc)
{
  GstElement *e = next_element (GST_AUDIO_ENCODER_SRC_PAD (enc));
  for (int hops = 0; e != NULL && hops < 16; hops++) {
    if (GST_OBJECT_FLAG_IS_SET (e, GST_ELEMENT_FLAG_SINK))
      return e;
    GstPad *out = NULL;
    GST_OBJECT_LOCK (e);
    if (passes_bytes_on (e) && e->srcpads != NULL)
      out = gst_object_ref (GST_PAD (e->srcpads->data));
    GST_OBJECT_UNLOCK (e);
    gst_object_unref (e);
    e = out ? next_element (out) : NULL;
    if (out)
      gst_object_unref (out);
  }
  if (e != NULL)
    gst_object_unref (e);
  return NULL;
}

/* Whether a seek back to the first byte would land there: a sink reached
 * through elements that pass bytes on, which says it can seek in bytes. */
static gboolean
can_rewrite (TavoMp3Enc * enc)
{
  GstElement *sink = reached_sink (enc);
  if (sink == NULL)
    return FALSE;
  gst_object_unref (sink);
  GstQuery *q = gst_query_new_seeking (GST_FORMAT_BYTES);
  gboolean seekable = FALSE;
  if (gst_pad_peer_query (GST_AUDIO_ENCODER_SRC_PAD (enc), q))
    gst_query_parse_seeking (q, NULL, &seekable, NULL, NULL);
  gst_query_unref (q);
  return seekable;
}

/* Writes the final Info frame over the first one, through a byte segment
 * that starts at the stream's first byte. */
static GstFlowReturn
rewrite_info (TavoMp3Enc * enc)
{
  gsize n = 0;
  if (mp3_stream_info_frame (enc->stream, enc->info, sizeof enc->info, &n) != 0 || n != enc->info_size)
    return GST_FLOW_ERROR;
  if (!can_rewrite (enc)) {
    GST_DEBUG_OBJECT (enc, "no seek back to the first byte downstream: the first Info frame stays");
    return GST_FLOW_OK;
  }
  GstPad *src = GST_AUDIO_ENCODER_SRC_PAD (enc);
  GstSegment seg;
  gst_segment_init (&seg, GST_FORMAT_BYTES);
  if (!gst_pad_push_event (src, gst_event_new_segment (&seg))) {
    GST_WARNING_OBJECT (enc, "downstream refused the seek back: the first Info frame stays");
    return GST_FLOW_OK;
  }
  GstBuffer *buf = gst_buffer_new_allocate (NULL, n, NULL);
  gst_buffer_fill (buf, 0, enc->info, n);
  return gst_pad_push (src, buf);
}

static GstFlowReturn
finish_stream (TavoMp3Enc * enc)
{
  if (enc->stream == NULL || enc->finished)
    return GST_FLOW_OK;
  gsize written = 0;
  int err = ensure_out (enc, mp3_stream_max_output (enc->stream, 0)) ? 0 : MP3_STREAM_ERR_NO_MEMORY;
  if (err == 0)
    err = mp3_stream_finish (enc->stream, enc->out, enc->out_cap, &written);
  enc->finished = TRUE;
  if (err != 0)
    return library_error (enc, err);
  GstFlowReturn ret = split_frames (enc, enc->out, written);
  if (ret == GST_FLOW_OK)
    ret = push_pending (enc);
  if (ret == GST_FLOW_OK)
    ret = rewrite_info (enc);
  return ret;
}

/* The base class hands the format over with the first buffer; a stream
 * that ends before one still needs it for its (empty) MP3 stream. */
static void
open_from_caps_event (TavoMp3Enc * enc, GstEvent * event)
{
  GstCaps *caps = NULL;
  GstAudioInfo info;
  gst_event_parse_caps (event, &caps);
  if (enc->received == 0 && gst_audio_info_from_caps (&info, caps))
    tavo_mp3_enc_set_format (GST_AUDIO_ENCODER (enc), &info);
}

static gboolean
tavo_mp3_enc_sink_event (GstAudioEncoder * base, GstEvent * event)
{
  TavoMp3Enc *enc = TAVO_MP3_ENC (base);
  if (GST_EVENT_TYPE (event) == GST_EVENT_CAPS)
    open_from_caps_event (enc, event);
  if (GST_EVENT_TYPE (event) == GST_EVENT_EOS) {
    /* Every input buffer went to handle_frame whole, so the stream can end
     * here, before the base class sends EOS on. */
    GST_AUDIO_ENCODER_STREAM_LOCK (enc);
    const GstFlowReturn ret = finish_stream (enc);
    GST_AUDIO_ENCODER_STREAM_UNLOCK (enc);
    if (ret != GST_FLOW_OK && ret != GST_FLOW_FLUSHING)
      GST_WARNING_OBJECT (enc, "ending the stream: %s", gst_flow_get_name (ret));
  }
  return GST_AUDIO_ENCODER_CLASS (tavo_mp3_enc_parent_class)->sink_event (base, event);
}

/* ---- caps: a rate upstream cannot leave is named in a warning ---- */

static gboolean
supported_rate (gint rate)
{
  static const gint rates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
  for (gsize i = 0; i < G_N_ELEMENTS (rates); i++)
    if (rates[i] == rate)
      return TRUE;
  return FALSE;
}

/* The fixed rate every structure of caps holds, when none of them is one
 * the encoder takes; 0 otherwise. */
static gint
refused_fixed_rate (const GstCaps * caps)
{
  gint refused = 0;
  for (guint i = 0; i < gst_caps_get_size (caps); i++) {
    gint rate = 0;
    if (!gst_structure_get_int (gst_caps_get_structure (caps, i), "rate", &rate) || supported_rate (rate))
      return 0;
    refused = rate;
  }
  return refused;
}

static GstCaps *
tavo_mp3_enc_getcaps (GstAudioEncoder * base, GstCaps * filter)
{
  TavoMp3Enc *enc = TAVO_MP3_ENC (base);
  GstCaps *caps = gst_audio_encoder_proxy_getcaps (base, NULL, filter);
  const gint rate = filter != NULL && gst_caps_is_empty (caps) ? refused_fixed_rate (filter) : 0;
  if (rate != 0 && rate != enc->warned_rate) {
    enc->warned_rate = rate;
    GST_ELEMENT_WARNING (enc, STREAM, FORMAT,
        ("Cannot encode %d Hz audio: MP3 takes " RATES_TEXT "; put audioresample before the encoder",
            rate), (NULL));
  }
  return caps;
}

/* ---- life cycle and properties ---- */

static gboolean
tavo_mp3_enc_start (GstAudioEncoder * base)
{
  TavoMp3Enc *enc = TAVO_MP3_ENC (base);
  close_stream (enc);
  enc->warned_rate = 0;
  return TRUE;
}

/* A flush drops what the encoder holds: the data after it starts a new
 * stream, opened with the next buffer. */
static void
tavo_mp3_enc_flush (GstAudioEncoder * base)
{
  TavoMp3Enc *enc = TAVO_MP3_ENC (base);
  GST_DEBUG_OBJECT (enc, "flush after %" G_GUINT64_FORMAT " sample frames", enc->received);
  if (enc->received > 0)
    close_stream (enc);
}

static gboolean
tavo_mp3_enc_stop (GstAudioEncoder * base)
{
  close_stream (TAVO_MP3_ENC (base));
  return TRUE;
}

static void
tavo_mp3_enc_finalize (GObject * object)
{
  TavoMp3Enc *enc = TAVO_MP3_ENC (object);
  close_stream (enc);
  g_byte_array_unref (enc->pending);
  g_free (enc->out);
  G_OBJECT_CLASS (tavo_mp3_enc_parent_class)->finalize (object);
}

static gint *
int_property (TavoMp3Enc * enc, guint id)
{
  switch (id) {
    case PROP_BITRATE:
      return &enc->bitrate_kbps;
    case PROP_QUALITY:
      return &enc->quality;
    case PROP_RATE_MODE:
      return &enc->rate_mode;
    case PROP_CHANNEL_MODE:
      return &enc->channel_mode;
    case PROP_PROFILE:
      return &enc->profile;
    case PROP_LOWPASS:
      return &enc->lowpass;
    case PROP_CRC:
      return &enc->crc;
    default:
      return NULL;
  }
}

static void
tavo_mp3_enc_set_property (GObject * object, guint id, const GValue * value, GParamSpec * pspec)
{
  TavoMp3Enc *enc = TAVO_MP3_ENC (object);
  gint *field = int_property (enc, id);
  if (field == NULL) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    return;
  }
  GST_OBJECT_LOCK (enc);
  if (G_VALUE_HOLDS_BOOLEAN (value))
    *field = g_value_get_boolean (value);
  else
    *field = G_VALUE_HOLDS_ENUM (value) ? g_value_get_enum (value) : g_value_get_int (value);
  GST_OBJECT_UNLOCK (enc);
}

static void
tavo_mp3_enc_get_property (GObject * object, guint id, GValue * value, GParamSpec * pspec)
{
  TavoMp3Enc *enc = TAVO_MP3_ENC (object);
  gint *field = int_property (enc, id);
  if (field == NULL) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    return;
  }
  GST_OBJECT_LOCK (enc);
  if (G_VALUE_HOLDS_BOOLEAN (value))
    g_value_set_boolean (value, *field);
  else if (G_VALUE_HOLDS_ENUM (value))
    g_value_set_enum (value, *field);
  else
    g_value_set_int (value, *field);
  GST_OBJECT_UNLOCK (enc);
}

static void
install_properties (GObjectClass * oc)
{
  const GParamFlags f = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY;
  g_object_class_install_property (oc, PROP_BITRATE, g_param_spec_int ("bitrate", "Bit rate",
          "kbit/s: the fixed rate (cbr) or the mean (abr); 0: 128 stereo at 32-48 kHz, 64 at "
          "16-24 kHz, 32 at 8-12 kHz, half for mono", 0, 320, DEFAULT_BITRATE, f));
  g_object_class_install_property (oc, PROP_QUALITY, g_param_spec_int ("quality", "VBR quality",
          "Level of rate-mode vbr, 0 best .. 9 smallest", 0, 9, DEFAULT_QUALITY, f));
  g_object_class_install_property (oc, PROP_RATE_MODE, g_param_spec_enum ("rate-mode", "Rate mode",
          "How the bit rate is chosen", TAVO_TYPE_RATE_MODE, DEFAULT_RATE_MODE, f));
  g_object_class_install_property (oc, PROP_CHANNEL_MODE, g_param_spec_enum ("channel-mode",
          "Channel mode", "How two channels are coded", TAVO_TYPE_CHANNEL_MODE,
          DEFAULT_CHANNEL_MODE, f));
  g_object_class_install_property (oc, PROP_PROFILE, g_param_spec_int ("profile", "Profile",
          "Rate control: 0 the reference, 1 spends the bits where they are heard "
          "(rate-mode vbr needs 1)", 0, 1, DEFAULT_PROFILE, f));
  g_object_class_install_property (oc, PROP_LOWPASS, g_param_spec_int ("lowpass", "Low-pass",
          "Hz; -1: chosen from the bit rate per channel; 0: none", -1, 48000, DEFAULT_LOWPASS, f));
  g_object_class_install_property (oc, PROP_CRC, g_param_spec_boolean ("crc", "CRC",
          "Protect each frame's header and side information with a CRC", DEFAULT_CRC, f));
}

static void
tavo_mp3_enc_class_init (TavoMp3EncClass * klass)
{
  GObjectClass *oc = G_OBJECT_CLASS (klass);
  GstElementClass *ec = GST_ELEMENT_CLASS (klass);
  GstAudioEncoderClass *ac = GST_AUDIO_ENCODER_CLASS (klass);
  oc->set_property = tavo_mp3_enc_set_property;
  oc->get_property = tavo_mp3_enc_get_property;
  oc->finalize = tavo_mp3_enc_finalize;
  install_properties (oc);
  gst_type_mark_as_plugin_api (TAVO_TYPE_RATE_MODE, 0);
  gst_type_mark_as_plugin_api (TAVO_TYPE_CHANNEL_MODE, 0);
  gst_element_class_add_static_pad_template (ec, &sink_template);
  gst_element_class_add_static_pad_template (ec, &src_template);
  gst_element_class_set_static_metadata (ec, "omx_mp3enc_tavo MP3 encoder", "Codec/Encoder/Audio",
      "Encodes raw audio to MPEG-1, 2 or 2.5 Layer III (MP3) in integer arithmetic, "
      "with an Info frame for gapless playback", "omx_mp3enc_tavo developers");
  ac->start = GST_DEBUG_FUNCPTR (tavo_mp3_enc_start);
  ac->stop = GST_DEBUG_FUNCPTR (tavo_mp3_enc_stop);
  ac->flush = GST_DEBUG_FUNCPTR (tavo_mp3_enc_flush);
  ac->set_format = GST_DEBUG_FUNCPTR (tavo_mp3_enc_set_format);
  ac->handle_frame = GST_DEBUG_FUNCPTR (tavo_mp3_enc_handle_frame);
  ac->sink_event = GST_DEBUG_FUNCPTR (tavo_mp3_enc_sink_event);
  ac->getcaps = GST_DEBUG_FUNCPTR (tavo_mp3_enc_getcaps);
  GST_DEBUG_CATEGORY_INIT (tavo_mp3_enc_debug, "tavomp3enc", 0, "omx_mp3enc_tavo MP3 encoder");
}

static void
tavo_mp3_enc_init (TavoMp3Enc * enc)
{
  enc->bitrate_kbps = DEFAULT_BITRATE;
  enc->quality = DEFAULT_QUALITY;
  enc->rate_mode = DEFAULT_RATE_MODE;
  enc->channel_mode = DEFAULT_CHANNEL_MODE;
  enc->profile = DEFAULT_PROFILE;
  enc->lowpass = DEFAULT_LOWPASS;
  enc->crc = DEFAULT_CRC;
  enc->pending = g_byte_array_new ();
  /* The end of the stream is written at EOS, never on a drain for a caps
   * or segment change, which would end the MP3 stream early. */
  gst_audio_encoder_set_drainable (GST_AUDIO_ENCODER (enc), FALSE);
  GST_PAD_SET_ACCEPT_TEMPLATE (GST_AUDIO_ENCODER_SINK_PAD (enc));
}

gboolean
tavo_mp3_enc_register (GstPlugin * plugin)
{
  return gst_element_register (plugin, "tavomp3enc", GST_RANK_SECONDARY, TAVO_TYPE_MP3_ENC);
}
