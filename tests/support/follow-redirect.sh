#!/bin/sh
# A stand-in browser for xdg-open: given the file:// address of a page that forwards with a
# meta refresh, fetches the address it forwards to (following HTTP redirects), as a browser would.
set -eu
page=${1#file://}
url=$(sed -n 's/.*http-equiv="refresh" content="0;url=\([^"]*\)".*/\1/p' "$page" |
  sed 's/&quot;/"/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g')
[ -n "$url" ] || exit 1
exec curl -sfL -o /dev/null "$url"
