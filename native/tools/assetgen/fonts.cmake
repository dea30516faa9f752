# The page fonts: "<file under node_modules>|<name under assets/>". The npm
# packages are installed by scripts/install-deps.sh; their files are copied at
# build time and never committed.
set(AURO_PAGE_FONTS
  "@fontsource-variable/onest/files/onest-cyrillic-ext-wght-normal.woff2|onest-cyrillic-ext-wght-normal-DOFToQv1.woff2"
  "@fontsource-variable/onest/files/onest-cyrillic-wght-normal.woff2|onest-cyrillic-wght-normal-DayYxulF.woff2"
  "@fontsource-variable/onest/files/onest-math-wght-normal.woff2|onest-math-wght-normal-Bl4ZGkZl.woff2"
  "@fontsource-variable/onest/files/onest-symbols-wght-normal.woff2|onest-symbols-wght-normal-DxQzqQfC.woff2"
  "@fontsource-variable/onest/files/onest-vietnamese-wght-normal.woff2|onest-vietnamese-wght-normal-BBxOatbv.woff2"
  "@fontsource-variable/onest/files/onest-latin-ext-wght-normal.woff2|onest-latin-ext-wght-normal-QAhDxQuo.woff2"
  "@fontsource-variable/onest/files/onest-latin-wght-normal.woff2|onest-latin-wght-normal-Dun_Rd-l.woff2"
  "@fontsource-variable/nunito/files/nunito-cyrillic-ext-wght-normal.woff2|nunito-cyrillic-ext-wght-normal-D4X5GqEv.woff2"
  "@fontsource-variable/nunito/files/nunito-cyrillic-wght-normal.woff2|nunito-cyrillic-wght-normal-CY6AOgYE.woff2"
  "@fontsource-variable/nunito/files/nunito-vietnamese-wght-normal.woff2|nunito-vietnamese-wght-normal-U01xdrZh.woff2"
  "@fontsource-variable/nunito/files/nunito-latin-ext-wght-normal.woff2|nunito-latin-ext-wght-normal-CXYtwYOx.woff2"
  "@fontsource-variable/nunito/files/nunito-latin-wght-normal.woff2|nunito-latin-wght-normal-BzFMHfZw.woff2"
  "@fontsource-variable/rubik/files/rubik-arabic-wght-normal.woff2|rubik-arabic-wght-normal-CGnJ-sf6.woff2"
  "@fontsource-variable/rubik/files/rubik-cyrillic-ext-wght-normal.woff2|rubik-cyrillic-ext-wght-normal-BjodpZir.woff2"
  "@fontsource-variable/rubik/files/rubik-cyrillic-wght-normal.woff2|rubik-cyrillic-wght-normal-DveCct9I.woff2"
  "@fontsource-variable/rubik/files/rubik-hebrew-wght-normal.woff2|rubik-hebrew-wght-normal-BIkpbuMU.woff2"
  "@fontsource-variable/rubik/files/rubik-latin-ext-wght-normal.woff2|rubik-latin-ext-wght-normal-OacczzuJ.woff2"
  "@fontsource-variable/rubik/files/rubik-latin-wght-normal.woff2|rubik-latin-wght-normal-CnQIisVs.woff2"
  "@fontsource/unbounded/files/unbounded-cyrillic-500-normal.woff2|Unbounded-500-cyrillic-C627f1f8.woff2"
  "@fontsource/unbounded/files/unbounded-latin-500-normal.woff2|Unbounded-500-latin-D5afBTBx.woff2"
  "@fontsource/manrope/files/manrope-cyrillic-400-normal.woff2|Manrope-400-cyrillic-Dvxsihut.woff2"
  "@fontsource/manrope/files/manrope-latin-400-normal.woff2|Manrope-400-latin-DHIcAJRg.woff2"
  "@fontsource/jetbrains-mono/files/jetbrains-mono-cyrillic-400-normal.woff2|JetBrainsMono-400-cyrillic-Buze_B52.woff2"
  "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2|JetBrainsMono-400-latin-6fWv1k7M.woff2"
)
