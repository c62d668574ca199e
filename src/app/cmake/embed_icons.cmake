# Writes a C++ source with the SVG text of each of the till's icons. NAMES is the list of Lucide
# icon names, ICON_DIR the folder of the Lucide SVG files, OUTPUT the source to write.
set(out "// Generated at build time from the Lucide icon files.\n#include \"app/icon_assets.h\"\n\nnamespace sorvane {\n\n")
string(APPEND out "const std::array<EmbeddedIcon, embedded_icon_count>& embedded_icons() {\n  static constexpr std::array<EmbeddedIcon, embedded_icon_count> icons{{\n")
foreach(name IN LISTS NAMES)
  file(READ "${ICON_DIR}/${name}.svg" svg)
  # A raw string literal; its delimiter cannot occur in an SVG file.
  string(APPEND out "      {\"icons/${name}.svg\", R\"sorvaneicon(${svg})sorvaneicon\"},\n")
endforeach()
string(APPEND out "  }};\n  return icons;\n}\n\n}  // namespace sorvane\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
