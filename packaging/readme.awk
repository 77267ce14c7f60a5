# The README as the package installs it: without the parts between the "sources" marks (what
# only the source tree has), without its pictures and HTML comments, and with no run of empty
# lines left where a part was taken out. Unbalanced marks are an error.
/^<!-- sources -->$/ { if (skip) { print "README.md:" NR ": a sources mark inside another" > "/dev/stderr"; failed = 1 } skip = 1; next }
/^<!-- \/sources -->$/ { if (!skip) { print "README.md:" NR ": a closing sources mark without an opening one" > "/dev/stderr"; failed = 1 } skip = 0; next }
skip { next }
/^<!--/ { comment = 1 }
comment { if (/-->$/) comment = 0; next }
/^!\[/ { next }
/^$/ { if (blank || !printed) next; blank = 1; print; next }
{ blank = 0; printed = 1; print }
END { if (skip) { print "README.md: a sources mark is never closed" > "/dev/stderr"; failed = 1 } exit failed }
