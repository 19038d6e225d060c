mp3_table_check(lowpass tools/gen_lowpass_table.py src/stream/lowpass_table.cpp)
