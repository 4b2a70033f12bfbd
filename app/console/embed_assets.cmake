# Writes OUT, a C++ source holding the files of FILES (a ;-list) as byte
# arrays and the table embeddedAssets() over them. Run as a script
# (cmake -P) by the build whenever one of the files changes.
set(arrays "")
set(entries "")
set(n 0)
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char asset${n}[] = {${bytes} 0};\n")
  string(APPEND entries "        {\"${name}\", std::string_view(reinterpret_cast<const char*>(asset${n}), ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by embed_assets.cmake from app/console/assets; do not edit.\n"
  "#include \"assets.h\"\n\nnamespace velmora::console {\nnamespace {\n${arrays}}  // namespace\n\n"
  "const std::vector<EmbeddedAsset>& embeddedAssets() {\n"
  "    static const std::vector<EmbeddedAsset> assets = {\n${entries}    };\n"
  "    return assets;\n}\n\n}  // namespace velmora::console\n")
file(RENAME "${OUT}.tmp" "${OUT}")
