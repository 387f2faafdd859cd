#!/usr/bin/env bash
# Fetches the pinned WebView2 SDK (header, x64 loader, licence) from NuGet into the build cache
# and prints the folder that holds it. Safe to run again: a cached copy is used as it is.
set -euo pipefail

version=1.0.3719.77
cache="${BRIMVALE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brimvale}"
sdk="$cache/webview2-$version"

if [ ! -f "$sdk/include/WebView2.h" ]; then
  command -v dotnet >/dev/null || { echo "webview2-sdk: the dotnet command is needed to fetch the SDK" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cat >"$work/sdk.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$version" /></ItemGroup>
</Project>
XML
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$work/sdk.csproj" --packages "$work/packages" >&2
  pkg="$work/packages/microsoft.web.webview2/$version"
  mkdir -p "$sdk.tmp/include" "$sdk.tmp/x64"
  cp "$pkg/build/native/include/WebView2.h" "$pkg/build/native/include/WebView2EnvironmentOptions.h" "$sdk.tmp/include/"
  cp "$pkg/build/native/x64/WebView2Loader.dll" "$sdk.tmp/x64/"
  cp "$pkg/LICENSE.txt" "$sdk.tmp/LICENSE.txt"
  rm -rf "$sdk"
  mv "$sdk.tmp" "$sdk"
fi
echo "$sdk"
