// A library with the encoder's entry point name and floating-point code in it:
// the floating-point check must reject it.
extern "C" __attribute__((visibility("default"))) int MP3_ENC_EncoderProcess(const short *pcm, short n, void *) {
    double s = 0;
    for (short i = 0; i < n; i++) s += pcm[i] * 0.5;
    return (int)s;
}
