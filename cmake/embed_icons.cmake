# Writes a C++ source that embeds SVG icon files as constant data. Run by sorvane_embed_icons().
# ENTRIES is a list of "key=file" pairs (file: a Lucide icon name in ICON_DIR), HEADER the header
# that declares the entry type TYPE {key, svg} and the function FUNCTION in NAMESPACE, OUTPUT the
# source to write.
set(entries "")
foreach(pair IN LISTS ENTRIES)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 key)
  list(GET parts 1 file)
  file(READ "${ICON_DIR}/${file}.svg" svg)
  # A raw string literal; its delimiter cannot occur in an SVG file.
  string(APPEND entries "      {\"${key}\", R\"embeddedsvg(${svg})embeddedsvg\"},\n")
endforeach()
set(out "// Generated at build time from the Lucide icon files; do not edit.\n")
string(APPEND out "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\n")
string(APPEND out "std::span<const ${TYPE}> ${FUNCTION}() {\n  static constexpr ${TYPE} icons[] = {\n${entries}  };\n  return icons;\n}\n\n")
string(APPEND out "}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
