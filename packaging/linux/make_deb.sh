#!/usr/bin/env bash
# Packs the program of a build folder into a Debian package.
# Usage: make_deb.sh BUILD_DIR OUTPUT.deb VERSION RELEASE_DATE
# The files are those `cmake --install` puts under /usr (stripped); the run-time
# dependencies are what dpkg-shlibdeps finds the binaries linked against, plus the one
# program they start without linking it (below).
set -euo pipefail
build_dir="$1"
output="$2"
version="$3"
release_date="$4"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"

DESTDIR="$root" cmake --install "$build_dir" --prefix /usr --component program --strip >/dev/null

doc="$root/usr/share/doc/veltrano"
mkdir -p "$doc" "$root/usr/share/man/man1"
cp "$source_dir/packaging/linux/copyright" "$doc/copyright"
# Debian's policy wants a changelog in every package; ours names the release.
{
  printf 'veltrano (%s) stable; urgency=medium\n\n' "$version"
  printf '  * Release %s.\n\n' "$version"
  printf ' -- The Veltrano developers <support@veltrano.app>  %s\n' \
    "$(LC_ALL=C date -u -d "$release_date 12:00" '+%a, %d %b %Y %H:%M:%S +0000')"
} | gzip -9n >"$doc/changelog.gz"
gzip -9n <"$build_dir/packaging/veltrano.1" >"$root/usr/share/man/man1/veltrano.1.gz"

# Owned by root (dpkg-deb --root-owner-group), readable by all, executable only where meant.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/veltrano" "$root/usr/lib/veltrano/quorvel_desktop"

# dpkg-shlibdeps reads the package's name from a control file of a source tree.
mkdir -p "$work/src/debian"
printf 'Source: veltrano\n\nPackage: veltrano\nArchitecture: any\n' >"$work/src/debian/control"
shlibs="$(cd "$work/src" && dpkg-shlibdeps -O \
  -e"$root/usr/lib/veltrano/quorvel_desktop" -e"$root/usr/lib/veltrano/data/app.so" 2>/dev/null)"
depends="${shlibs#shlibs:Depends=}"
# The web view draws the page in QtWebEngineProcess, which Qt starts rather than links.
# Debian's Qt WebEngine declares it already; it must be there either way.
case ", $depends," in
  *", libqt6webenginecore6-bin"[\ ,]*) ;;
  *) depends="$depends, libqt6webenginecore6-bin" ;;
esac

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
cat >"$root/DEBIAN/control" <<CONTROL
Package: veltrano
Version: $version
Architecture: $(dpkg --print-architecture)
Maintainer: The Veltrano developers <support@veltrano.app>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: fonts-noto-cjk, xdg-utils
Section: video
Priority: optional
Homepage: https://veltrano.app
Description: record product demos with automatic zooms
 Veltrano records a monitor or a window into an H.264 MP4 together with the
 mouse pointer's path. Every click becomes a smooth zoom, and a studio in the
 browser restyles, cuts, speeds up and exports the video as MP4 or GIF.
CONTROL

mkdir -p "$(dirname "$output")"
dpkg-deb --root-owner-group -Zxz --build "$root" "$output.partial" >/dev/null
mv -f "$output.partial" "$output"
