# What makes a file moc's business: a line that opens with one of Qt's meta-object macros, or an
# include of moc output. The batching and the AUTOMOC pass must agree on both.
set(TALLYHOLLOW_MOC_MACRO_PATTERN "^[ \t]*(Q_OBJECT|Q_GADGET|Q_GADGET_EXPORT|Q_NAMESPACE|Q_NAMESPACE_EXPORT)([^A-Za-z0-9_]|$)")
set(TALLYHOLLOW_MOC_PLUGIN_PATTERN "^[ \t]*Q_PLUGIN_METADATA([^A-Za-z0-9_]|$)")
set(TALLYHOLLOW_MOC_INCLUDE_PATTERN "#include [\"<][^\">]*(\\.moc|moc_[^\">]*)[\">]")
