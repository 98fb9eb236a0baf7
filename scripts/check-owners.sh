#!/usr/bin/env bash
# Every C handle is released by an owner type: a release call written by hand outside the
# owner headers is reported here (and fails the test suite). Objects of ours are owned the
# same way: one that counts its holders by hand and deletes itself is reported too. Covers the program, the
# reporting library, the tools, the benches, the fuzz targets and the tests; the Windows
# test programs (tests/support/winprogs) are C and stay out.
#
#   scripts/check-owners.sh [SOURCE_DIR]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# The headers that define owners; their wrappers are where release calls belong.
owners='^(src/platform/Owned\.h|src/platform/SslHandles\.h|src/http/CurlHandles\.h|src/http/GioHandles\.h|src/uikit/GlibHandles\.h|src/uikit/CairoHandles\.h|src/uikit_gtk/GtkHandles\.h|src/package/ZipHandles\.h):'

calls=(
  '(^|[^A-Za-z0-9_.>:])(free|close|fclose|pclose|closedir|freeaddrinfo)\s*\('
  '::(close|fclose|pclose|closedir)\s*\('
  '\bg_(free|object_unref|error_free|clear_error|clear_object|clear_pointer|list_free|list_free_full|slist_free|strfreev|variant_unref|main_loop_unref|bytes_unref|hash_table_unref|key_file_free)\s*\('
  '\bgtk_widget_destroy\s*\('
  '\bcairo_[a-z_]*destroy\s*\('
  '\bpango_[a-z_]*_(free|unref)\s*\('
  '\bcurl_(free|easy_cleanup|multi_cleanup|share_cleanup|url_cleanup|slist_free_all)\s*\('
  '\b(OPENSSL_free|[A-Z][A-Z0-9_]*_free(_all)?)\s*\('
  '\bsk_[A-Za-z0-9_]*_(pop_)?free\s*\('
  '\bzip_(close|discard|source_free|fclose)\s*\('
)
pattern=$(IFS='|'; echo "${calls[*]}")

hits=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.cc' "$pattern" src weblog tools bench fuzz tests \
         | grep -v '^tests/support/winprogs/' | grep -Ev "$owners" \
         | grep -Ev '^[^:]+:[0-9]+:\s*//' || true)
if [ -n "$hits" ]; then
  echo "Release calls outside an owner type (use platform::Owned and the owner headers):"
  echo "$hits"
  exit 1
fi

self_owned='\bdelete\s+this\b|\b(AddRef|Release)\s*\(\s*\)'
hits=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.cc' "$self_owned" src weblog tools bench fuzz tests \
         | grep -v '^tests/support/winprogs/' | grep -Ev '^[^:]+:[0-9]+:\s*//' || true)
if [ -n "$hits" ]; then
  echo "Objects that count their holders by hand (hold them by std::shared_ptr instead):"
  echo "$hits"
  exit 1
fi
echo "check-owners: no hand release outside the owner headers"
