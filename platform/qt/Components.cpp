/*
 * Finds a window's components by object name at any depth, and keeps each component's Tag in a
 * dynamic Qt property.
 */
#include "Components.h"

#include <QVariant>

QObject* FindComponent(const QObject* owner, const QString& name) {
    if (owner == nullptr || name.isEmpty())
        return nullptr;
    return owner->findChild<QObject*>(name, Qt::FindChildrenRecursively);
}

int Tag(const QObject* component) {
    return component->property("Tag").toInt();
}

void SetTag(QObject* component, int tag) {
    component->setProperty("Tag", tag);
}
