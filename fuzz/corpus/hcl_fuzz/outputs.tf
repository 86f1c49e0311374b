locals {
  doubled = [for n in var.numbers : n * 2 if n > 0]
  grouped = { for k, v in var.tags : v => k... }
  size    = var.settings.a > 1 ? "big" : "small"
}

resource "terraform_data" "r" {
  input = "${var.name}-${local.size}-%{for n in local.doubled}${n},%{endfor}"
  lifecycle {
    ignore_changes = [input]
  }
}

output "id" {
  value       = terraform_data.r.id
  description = "The identifier"
}

output "secret" {
  value     = var.password
  sensitive = true
}
