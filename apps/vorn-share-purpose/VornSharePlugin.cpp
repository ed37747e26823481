// "Share to Vorn" in the share menus of KDE applications (Dolphin, Spectacle, Gwenview,
// Okular, ...): a Purpose plugin of the Export type, for files and web links.
#include "ShareToolJob.h"

#include <KPluginFactory>
#include <purpose/pluginbase.h>

class VornSharePlugin : public Purpose::PluginBase {
    Q_OBJECT
public:
    VornSharePlugin(QObject* parent, const QVariantList&)
        : Purpose::PluginBase(parent)
    {
    }

    Purpose::Job* createJob() const override { return new ShareToolJob; }
};

K_PLUGIN_CLASS_WITH_JSON(VornSharePlugin, "vornshareplugin.json")

#include "VornSharePlugin.moc"
