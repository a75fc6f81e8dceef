# Sourced by the benchmarks that need packages of many entries.
# package_of_tree STUB PAYLOAD PACKAGE WORK: the package of PAYLOAD's tree at PACKAGE, the stub
# followed by Info-ZIP's archive of the tree with its offsets counted from the file's start
# (vk_mkpackage takes minutes for tens of thousands of entries in a sanitized build); WORK holds
# the archive meanwhile.
package_of_tree() {
  local stub=$1 payload=$2 package=$3 work=$4
  rm -f "$work/archive.zip"
  (cd "$payload" && zip -qrX "$work/archive.zip" .)
  cat "$stub" "$work/archive.zip" > "$package"
  zip -qA "$package"
  chmod 0755 "$package"
  rm -f "$work/archive.zip"
}
