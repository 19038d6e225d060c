mp3_table_check(genres tools/gen_genres.py tools/mp3enc/genres_table.inc)
