# The DaemonSet of the OCI image, in two forms from one pod template
# (dist/daemonset.yaml.in): cgpropagate-daemonset.yaml, for kubectl apply
# -f, and the kustomize base with its overlays (kustomize/), for settings
# without a rebuild. Both name the image by the digest of this very build.
# Included by oci-image.cmake once the image's archive is known.
set(CGP_IMAGE_REPOSITORY "registry.example.org/cgpropagate" CACHE STRING
    "Where the image is pushed, for the DaemonSet")
set(CGP_SAFETY_SECONDS ${CGP_DEFAULT_SAFETY_SECONDS} CACHE STRING
    "How often the DaemonSet's keeper looks at every cgroup for what no event told, in seconds")
set(dist ${PROJECT_SOURCE_DIR}/dist)
set(daemonSet ${CMAKE_BINARY_DIR}/cgpropagate-daemonset.yaml)
set(kustomizeDir ${CMAKE_BINARY_DIR}/kustomize)

# The digest is known once the image is built: "{digest}" stands for it.
set(CGP_IMAGE "${CGP_IMAGE_REPOSITORY}@{digest}")
configure_file(${dist}/daemonset.yaml.in daemonset.yaml.in @ONLY)
# The base names the image by kustomize's name for it, which its
# kustomization sets.
set(CGP_IMAGE cgpropagate)
configure_file(${dist}/daemonset.yaml.in ${kustomizeDir}/base/daemonset.yaml @ONLY)
configure_file(${dist}/kustomize/base/kustomization.yaml.in kustomization.yaml.in @ONLY)

# withDigest IN OUT: OUT is IN with the image's digest in place of "{digest}".
function(withDigest in out)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "sed \"s|{digest}|$(cat \"$1.digest\")|\" \"$2\" >\"$3\"" sh ${ociArchive} ${in} ${out}
    DEPENDS ${ociArchive}.digest ${in} VERBATIM)
endfunction()
withDigest(${CMAKE_CURRENT_BINARY_DIR}/daemonset.yaml.in ${daemonSet})
withDigest(${CMAKE_CURRENT_BINARY_DIR}/kustomization.yaml.in ${kustomizeDir}/base/kustomization.yaml)

# The overlays, as they are, but for the build's repository where one names it.
file(GLOB_RECURSE overlayFiles RELATIVE ${dist}/kustomize ${dist}/kustomize/overlays/*)
# Made anew at each configure: no overlay outlives its source.
file(REMOVE_RECURSE ${kustomizeDir}/overlays)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dist}/alerts.yaml)
foreach(file IN LISTS overlayFiles)
  string(REGEX REPLACE "[.]in$" "" made ${file})
  configure_file(${dist}/kustomize/${file} ${kustomizeDir}/${made} @ONLY)
endforeach()
# The alert rules, as the Prometheus Operator's PrometheusRule.
file(READ ${dist}/alerts.yaml rules)
string(FIND "${rules}" "groups:" groups)
string(SUBSTRING "${rules}" ${groups} -1 rules)
string(REPLACE "\n" "\n  " rules "${rules}")
string(REGEX REPLACE " +$" "" rules "${rules}")
file(WRITE ${kustomizeDir}/overlays/metrics/prometheusrule.yaml
"# dist/alerts.yaml, for the Prometheus Operator.
apiVersion: monitoring.coreos.com/v1
kind: PrometheusRule
metadata:
  name: cgpropagate
  namespace: kube-system
spec:
  ${rules}")
set(kustomizeFiles ${kustomizeDir}/base/kustomization.yaml)
