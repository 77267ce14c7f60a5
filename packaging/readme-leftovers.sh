#!/bin/sh
# Lists the lines of the installed README (made by readme.awk) that name what only the source
# tree has: its folders (build/, scripts/, bench/, docs/, tests/) or a relative link. Such a part
# belongs between the README's "sources" marks. Ends with status 1 when there is one.
if grep -nE '(^|[^a-z/])(build|scripts|bench|docs|tests)/|\]\([^h]' "$1"; then
  exit 1
fi
exit 0
