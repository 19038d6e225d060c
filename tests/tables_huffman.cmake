mp3_table_check(huffman tools/gen_huffman_tables.py src/huffman/huffman_tables.cpp)
