# Warnings for everything this project compiles; -Werror comes from the presets
# so that a newer compiler on a user's machine does not break a plain build.
add_compile_options(-Wall -Wextra -Wformat=2 -Wshadow -Wno-format-nonliteral)
